/* Stand-in for the native-activity glue's header. */
#ifndef ANDROID_NATIVE_APP_GLUE_H
#define ANDROID_NATIVE_APP_GLUE_H

#include <stddef.h>

typedef struct ANativeActivity ANativeActivity;
struct android_app;

/* The port's entry point, when it has one. */
void android_main(struct android_app* app) __attribute__((weak));

void ANativeActivity_onCreate(ANativeActivity* activity, void* saved_state, size_t saved_state_size);

#endif
