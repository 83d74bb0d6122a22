/* Preloaded into the helper by the product benchmark: counts the datagrams the helper
   receives (every request of the app is one) in an 8-byte file that the benchmark reads
   whenever it likes, without stopping or tracing the helper. The helper receives nothing
   else with recvmsg or recvmmsg (what a peer queued, read at once) on the simulated DAC
   without a system bus. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

static _Atomic unsigned long long* received;
static ssize_t (*real_recvmsg)(int, struct msghdr*, int);
static int (*real_recvmmsg)(int, struct mmsghdr*, unsigned int, int, struct timespec*);

__attribute__((constructor)) static void open_counter(void) {
    real_recvmsg = (ssize_t (*)(int, struct msghdr*, int))dlsym(RTLD_NEXT, "recvmsg");
    real_recvmmsg = (int (*)(int, struct mmsghdr*, unsigned int, int, struct timespec*))dlsym(RTLD_NEXT, "recvmmsg");
    const char* path = getenv("PRODUCT_BENCH_COUNTER");
    if (path == NULL) return;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, sizeof *received) == 0) {
        void* mapped = mmap(NULL, sizeof *received, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) received = mapped;
    }
    close(fd);
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
    ssize_t got = real_recvmsg(fd, message, flags);
    if (got > 0 && received != NULL) atomic_fetch_add_explicit(received, 1, memory_order_relaxed);
    return got;
}

/* An empty datagram is the end of the connection, and repeats to fill every slot: only
   those before the first empty one are messages. */
int recvmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags, struct timespec* timeout) {
    int got = real_recvmmsg(fd, messages, count, flags, timeout);
    unsigned long long requests = 0;
    while ((int)requests < got && messages[requests].msg_len > 0) ++requests;
    if (requests > 0 && received != NULL) atomic_fetch_add_explicit(received, requests, memory_order_relaxed);
    return got;
}
