// The one retry of the POSIX layer: a call that a signal interrupted before
// it did anything (EINTR) is made again.
#ifndef DUPSUM_PLATFORM_POSIX_RETRY_H
#define DUPSUM_PLATFORM_POSIX_RETRY_H

#include <errno.h>

namespace cnx_posix {

// call() again for as long as it fails (-1) with EINTR; its result otherwise.
// Not for close(), whose descriptor is gone on Linux even after EINTR.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace cnx_posix

#endif  // DUPSUM_PLATFORM_POSIX_RETRY_H
