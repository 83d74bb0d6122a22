/* The core as the front end runs it, through its C interface and nothing else: started
   with the product's name and the device identifier and confirmed list of its arguments,
   it prints the view, one JSON object per line, once at the start and after
   every change the core calls back about, fetched on its own main thread as the front end
   does. It reads commands from standard input, one per line:
     check WORD   bridge_check with that word ("open", "play", "noise", ...)
     return       bridge_return_dac
   and on "quit" or the end of its input it calls bridge_stop, prints "stopped" and ends. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <app_bridge/ffi.h>

/* The "watch" thread only pokes the main thread, as the front end posts to its queue. */
static void changed(void* context) {
    const int poke = *(const int*)context;
    const char byte = 1;
    if (write(poke, &byte, 1) < 0) {
        /* Full: a view is due anyway. */
    }
}

static void print_view(BridgeCore* core) {
    char* view = bridge_view(core);
    printf("%s\n", view != NULL ? view : "null");
    fflush(stdout);
    bridge_free_text(view);
}

/* Carries out one command line; 0 when it asks to end. */
static int command(BridgeCore* core, char* line) {
    if (strncmp(line, "check ", 6) == 0) {
        bridge_check(core, line + 6);
    } else if (strcmp(line, "return") == 0) {
        bridge_return_dac(core);
    } else if (strcmp(line, "quit") == 0) {
        return 0;
    } else {
        fprintf(stderr, "core: unknown command: %s\n", line);
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DEVICE-ID CONFIRMED-LIST\n", argv[0]);
        return 2;
    }
    int pokes[2];
    if (pipe2(pokes, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    BridgeCore* core = bridge_start("Tessaline", argv[1], argv[2], changed, &pokes[1]);
    if (core == NULL) {
        fprintf(stderr, "core: bridge_start failed\n");
        return 1;
    }
    print_view(core);

    /* Read straight from the descriptor: a stream's buffer could keep a line that poll
       would never announce. */
    char pending[4096];
    size_t held = 0;
    for (int running = 1; running;) {
        struct pollfd ready[2] = {{pokes[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready[0].revents & POLLIN) {
            char drained[64];
            while (read(pokes[0], drained, sizeof drained) > 0) {
            }
            print_view(core);
        }
        if (ready[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = read(STDIN_FILENO, pending + held, sizeof pending - 1 - held);
            if (got <= 0) break;
            held += (size_t)got;
            pending[held] = '\0';
            char* end;
            while (running && (end = strchr(pending, '\n')) != NULL) {
                *end = '\0';
                running = command(core, pending);
                held -= (size_t)(end + 1 - pending);
                memmove(pending, end + 1, held + 1);
            }
            if (held == sizeof pending - 1) held = 0; /* a line too long for any command */
        }
    }
    bridge_stop(core);
    printf("stopped\n");
    fflush(stdout);
    close(pokes[0]);
    close(pokes[1]);
    return 0;
}
