// Linux's native AIO, its four system calls as functions of their own: the C
// library has none for them (its POSIX AIO is threads), and as entries of the
// system-call table (platform/posix/syscalls.h) the tests' faults reach them.
// Each returns what the system call returns, -1 with errno on a failure.
#ifndef DUPSUM_PLATFORM_POSIX_AIO_CALLS_H
#define DUPSUM_PLATFORM_POSIX_AIO_CALLS_H

#include <linux/aio_abi.h>
#include <time.h>

int io_setup(unsigned events, aio_context_t* context);
int io_destroy(aio_context_t context);
int io_submit(aio_context_t context, long count, struct iocb** requests);
int io_getevents(aio_context_t context, long least, long most, struct io_event* events,
                 struct timespec* timeout);

#endif  // DUPSUM_PLATFORM_POSIX_AIO_CALLS_H
