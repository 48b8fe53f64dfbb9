/* Stand-in for the native-activity glue of the Android build: it defines the
 * entry point that the system looks up in libmain.so and hands over to the
 * port's android_main when the port has one. */
#include "android_native_app_glue.h"

void ANativeActivity_onCreate(ANativeActivity* activity, void* saved_state, size_t saved_state_size) {
    (void)activity;
    (void)saved_state;
    (void)saved_state_size;
    if (android_main) android_main(0);
}
