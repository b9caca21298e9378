// Numbers as the command's texts show them.
#ifndef DUPSUM_FOUNDATION_NUMBER_TEXT_H
#define DUPSUM_FOUNDATION_NUMBER_TEXT_H

#include <stdint.h>

#include "foundation/cnx_string.h"

// Decimal with commas between groups of three digits: -1234 gives -1,234.
void CnxFormatGroupedNumber(int64_t value, CnxString& out);

#endif  // DUPSUM_FOUNDATION_NUMBER_TEXT_H
