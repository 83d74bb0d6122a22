#ifndef APP_BRIDGE_TESTS_STAND_IN_H
#define APP_BRIDGE_TESTS_STAND_IN_H
/* The helper stand-in of the core's tests, for a test written in C: it listens where
   bridge_start's client looks for the helper and reports the test DAC, or none. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StandIn StandIn;

/* Null when it can't listen. */
StandIn* stand_in_start(int with_dac);
void stand_in_plug(StandIn* helper, int with_dac);
void stand_in_stop(StandIn* helper);

#ifdef __cplusplus
}
#endif

#endif
