/* The C interface as the front end uses it, from C: start and stop, the view, every text
   argument with each kind of text that isn't UTF-8, texts freed once each (the leak
   checker sees any left), the callback on the core's "watch" thread after a change and
   never after bridge_stop has returned. With root, a helper stand-in reports a DAC for
   the report's part; the helper of the system domain must run as root. */

#define _GNU_SOURCE
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <app_bridge/ffi.h>

#include "stand_in.h"

static int failures;

#define CHECK(condition)                                                    \
    do {                                                                    \
        if (!(condition)) {                                                 \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

static const char* const uuid = "5a1f0c2e-0000-4000-8000-0000000000c1";

/* Each kind of byte sequence that is not UTF-8, after a valid start. */
static const char* const not_utf8[] = {
    "clean\xc0\xaf",          /* overlong "/" in two bytes */
    "clean\xe0\x80\xaf",      /* overlong in three */
    "clean\xf0\x80\x80\xaf",  /* overlong in four */
    "clean\xed\xa0\x80",      /* a surrogate, U+D800 */
    "clean\xf4\x90\x80\x80",  /* U+110000, above the last code point */
    "clean\xe2\x82",          /* truncated */
    "clean\xff",              /* a byte that never occurs */
};
enum { not_utf8_count = sizeof not_utf8 / sizeof not_utf8[0] };

struct Calls {
    pthread_t main_thread;
    atomic_int calls;
    atomic_int on_main;
    atomic_int not_watch;
    atomic_int after_stop;
    atomic_bool stopped;
    atomic_bool slow;
};

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static void changed(void* context) {
    struct Calls* calls = context;
    char name[16] = "";
    atomic_fetch_add(&calls->calls, 1);
    if (atomic_load(&calls->stopped)) atomic_fetch_add(&calls->after_stop, 1);
    if (pthread_equal(pthread_self(), calls->main_thread)) atomic_fetch_add(&calls->on_main, 1);
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || strcmp(name, "watch") != 0) {
        atomic_fetch_add(&calls->not_watch, 1);
    }
    /* A slow callback holds bridge_stop up until it returns. */
    if (atomic_load(&calls->slow)) sleep_ms(50);
}

static void ignore(void* context) { (void)context; }

/* Whether the view holds the text, within 30 s; each view is freed once. */
static bool view_shows(BridgeCore* core, const char* part) {
    for (int tries = 0; tries < 3000; ++tries) {
        char* view = bridge_view(core);
        const bool found = view != NULL && strstr(view, part) != NULL;
        bridge_free_text(view);
        if (found) return true;
        sleep_ms(10);
    }
    return false;
}

static bool report_shows(BridgeCore* core, const char* header, const char* part) {
    for (int tries = 0; tries < 3000; ++tries) {
        char* report = bridge_report(core, header);
        const bool found = report != NULL && strstr(report, part) != NULL;
        bridge_free_text(report);
        if (found) return true;
        sleep_ms(10);
    }
    return false;
}

/* The session takes "open" only once it knows the DAC, which it learns from the helper a
   moment after the start: the word goes again until the check's dialogue shows, within 30 s. */
static bool check_opens(BridgeCore* core, const char* part) {
    for (int tries = 0; tries < 30; ++tries) {
        bridge_check(core, "open");
        for (int waits = 0; waits < 100; ++waits) {
            char* view = bridge_view(core);
            const bool found = view != NULL && strstr(view, part) != NULL;
            bridge_free_text(view);
            if (found) return true;
            sleep_ms(10);
        }
    }
    return false;
}

static void refuses_to_start(void) {
    CHECK(bridge_start(NULL, uuid, "", ignore, NULL) == NULL);
    CHECK(bridge_start("Tessaline", NULL, "", ignore, NULL) == NULL);
    CHECK(bridge_start("Tessaline", uuid, NULL, ignore, NULL) == NULL);
    CHECK(bridge_start("Tessaline", uuid, "", NULL, NULL) == NULL);
    for (int i = 0; i < not_utf8_count; ++i) {
        CHECK(bridge_start(not_utf8[i], uuid, "", ignore, NULL) == NULL);
        CHECK(bridge_start("Tessaline", not_utf8[i], "", ignore, NULL) == NULL);
        CHECK(bridge_start("Tessaline", uuid, not_utf8[i], ignore, NULL) == NULL);
    }
    /* Both texts reach SSDP and HTTP texts: no line breaks into them. */
    CHECK(bridge_start("Tessaline", "5a1f0c2e-0000-4000-8000-0000000000c1\r\nX: y", "", ignore, NULL) == NULL);
    CHECK(bridge_start("Tessaline", "not a uuid", "", ignore, NULL) == NULL);
    CHECK(bridge_start("Tess\r\naline", uuid, "", ignore, NULL) == NULL);
}

static void null_handles_do_nothing(void) {
    CHECK(bridge_view(NULL) == NULL);
    CHECK(bridge_report(NULL, "header") == NULL);
    bridge_check(NULL, "open");
    bridge_return_dac(NULL);
    bridge_needs_approval(NULL, true);
    bridge_stop(NULL);
    bridge_free_text(NULL);
}

static void runs_and_stops(void) {
    struct Calls calls = {.main_thread = pthread_self()};
    BridgeCore* core = bridge_start("Tessaline", uuid, "", changed, &calls);
    CHECK(core != NULL);
    if (core == NULL) return;

    char* view = bridge_view(core);
    CHECK(view != NULL);
    if (view != NULL) {
        CHECK(strncmp(view, "{\"state\":\"no_helper\",\"dac\":\"Tessaline\",\"status\":\"Starting\",\"title\":\"Starting\"",
                      strlen("{\"state\":\"no_helper\",\"dac\":\"Tessaline\",\"status\":\"Starting\",\"title\":\"Starting\"")) == 0);
        CHECK(strstr(view, "\"confirmed\":\"\"}") != NULL);
    }
    bridge_free_text(view);

    /* No DAC was ever seen: no report, whatever the header. */
    CHECK(bridge_report(core, "header") == NULL);
    CHECK(bridge_report(core, "") == NULL);
    CHECK(bridge_report(core, NULL) == NULL);
    for (int i = 0; i < not_utf8_count; ++i) {
        CHECK(bridge_report(core, not_utf8[i]) == NULL);
        bridge_check(core, not_utf8[i]);
    }
    bridge_check(core, NULL);
    bridge_check(core, "");
    bridge_return_dac(core);

    /* The helper can't be reached: pending approval changes the view at once. */
    bridge_needs_approval(core, true);
    CHECK(view_shows(core, "\"state\":\"setup\""));
    for (int tries = 0; tries < 3000 && atomic_load(&calls.calls) == 0; ++tries) sleep_ms(10);
    CHECK(atomic_load(&calls.calls) >= 1);

    /* Changes right up to the stop, each called back slowly. */
    atomic_store(&calls.slow, true);
    for (int i = 0; i < 6; ++i) {
        bridge_needs_approval(core, i % 2 == 1);
        sleep_ms(20);
    }
    bridge_stop(core);
    atomic_store(&calls.stopped, true);
    sleep_ms(1500);
    CHECK(atomic_load(&calls.after_stop) == 0);
    CHECK(atomic_load(&calls.on_main) == 0);
    CHECK(atomic_load(&calls.not_watch) == 0);
}

static void reports_the_last_dac(void) {
    StandIn* helper = stand_in_start(1);
    CHECK(helper != NULL);
    if (helper == NULL) return;
    struct Calls calls = {.main_thread = pthread_self()};
    BridgeCore* core = bridge_start("Tessaline", uuid, "1234:abcd:0001:be", changed, &calls);
    CHECK(core != NULL);
    if (core != NULL) {
        CHECK(view_shows(core, "\"dac\":\"Test DAC\""));

        /* The check's words, exactly as the front end sends them. */
        CHECK(view_shows(core, "\"check\":null"));
        bridge_check(core, "Open");
        bridge_check(core, "open\xc0\xaf");
        bridge_check(core, "save");
        sleep_ms(300);
        CHECK(view_shows(core, "\"check\":null"));
        CHECK(check_opens(core, "\"check\":{\"title\":\"Before we start\""));
        /* "save" is the front end's own word: the open check stays as it is. */
        bridge_check(core, "save");
        sleep_ms(300);
        CHECK(view_shows(core, "\"check\":{\"title\":\"Before we start\""));
        /* The tone sounds and the answers are offered: "Clean" is not "clean". */
        bridge_check(core, "play");
        CHECK(view_shows(core, "{\"action\":\"clean\""));
        bridge_check(core, "Clean");
        sleep_ms(300);
        CHECK(view_shows(core, "\"check\":{\"title\":\"What do you hear?\""));
        bridge_check(core, "clean");
        CHECK(view_shows(core, "\"check\":{\"title\":\"Native DSD is on\""));
        bridge_check(core, "close");
        CHECK(view_shows(core, "\"check\":null"));
        CHECK(report_shows(core, "Tessaline report\nLinux", "Tessaline report\nLinux\n\nDAC: Test DAC\n"));
        CHECK(report_shows(core, "", "\nRemembered: DSD_U32_BE\n"));
        for (int i = 0; i < not_utf8_count; ++i) CHECK(bridge_report(core, not_utf8[i]) == NULL);

        stand_in_plug(helper, 0);
        CHECK(view_shows(core, "\"state\":\"no_dac\""));
        CHECK(report_shows(core, "again", "again\n\nDAC: Test DAC\n"));

        /* Stopping with the check open closes it first. */
        stand_in_plug(helper, 1);
        CHECK(view_shows(core, "\"dac\":\"Test DAC\""));
        CHECK(check_opens(core, "\"check\":{"));
        bridge_stop(core);
    }
    stand_in_stop(helper);
}

/* TESSALINE_HELPER_DOMAIN=user: the core looks for the helper in the user's own domain,
   where it need not run as root. */
static void reaches_a_helper_of_the_users_domain(void) {
    setenv("TESSALINE_HELPER_DOMAIN", "user", 1);
    StandIn* helper = stand_in_start(1);
    CHECK(helper != NULL);
    if (helper != NULL) {
        BridgeCore* core = bridge_start("Tessaline", uuid, "", ignore, NULL);
        CHECK(core != NULL);
        if (core != NULL) {
            CHECK(view_shows(core, "\"dac\":\"Test DAC\""));
            bridge_stop(core);
        }
        stand_in_stop(helper);
    }
    unsetenv("TESSALINE_HELPER_DOMAIN");
}

int main(void) {
    /* No helper anywhere unless a test puts its stand-in up. */
    char folder[] = "/tmp/tessaline-c-XXXXXX";
    if (mkdtemp(folder) == NULL) return 2;
    setenv("TESSALINE_SOCKET_DIR", folder, 1);

    refuses_to_start();
    null_handles_do_nothing();
    runs_and_stops();
    reaches_a_helper_of_the_users_domain();
    if (geteuid() == 0) {
        reports_the_last_dac();
    } else {
        fprintf(stderr, "the report's part needs root: a helper of the system domain runs as root\n");
    }
    rmdir(folder);
    if (failures != 0) fprintf(stderr, "%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
