#ifndef APP_BRIDGE_FFI_H
#define APP_BRIDGE_FFI_H
/* The only door between the front end and the core. Texts in are NUL-terminated UTF-8
   that the core copies during the call (anything not UTF-8 counts as absent); texts out
   belong to the caller until it hands them to bridge_free_text, once. The callback runs
   on the core's "watch" thread after every change of the view, never after bridge_stop
   has returned; it should only post to the caller's own thread. */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BridgeCore BridgeCore;
typedef void (*BridgeChanged)(void* context);

/* Null when a text is absent or not UTF-8, the callback is null, or the core can't start.
   The callback may run before this returns. */
BridgeCore* bridge_start(const char* name, const char* device_id, const char* confirmed,
                         BridgeChanged changed, void* context);
/* Blocks for up to about 5 s; the handle is invalid afterwards. */
void bridge_stop(BridgeCore* core);
/* The view as one JSON object, or null. */
char* bridge_view(BridgeCore* core);
void bridge_free_text(char* text);
/* "clean", "noise", "nothing", "open", "play", "stop" or "close"; any other word does nothing. */
void bridge_check(BridgeCore* core, const char* word);
/* The DAC report under the given first line, or null when no DAC was ever seen. */
char* bridge_report(BridgeCore* core, const char* header);
/* Returns at once; the helper gives the DAC back later. */
void bridge_return_dac(BridgeCore* core);
void bridge_needs_approval(BridgeCore* core, bool needs);

#ifdef __cplusplus
}
#endif

#endif
