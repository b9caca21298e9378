// Placeholder until the stream framework lands.
#include "foundation/cnx_string.h"

int CnxString::Save(CnxInputStream&) { return 0; }
int CnxString::Load(CnxOutputStream&) { return 0; }
