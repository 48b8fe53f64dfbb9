/* Movie playback goes through FFmpeg's libraries; an Android build has no
 * FFmpeg and plays movies through the system's own decoder. */
#include "zqr_runtime.h"

#ifdef __ANDROID__
unsigned zqr_media_version(void) {
    return 0;
}
#else
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>

unsigned zqr_media_version(void) {
    return avcodec_version() + avformat_version() + avutil_version() + swresample_version();
}
#endif
