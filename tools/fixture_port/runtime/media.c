/* Movie playback goes through FFmpeg's libraries. */
#include "zqr_runtime.h"

#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>

/* Adds the version numbers four FFmpeg libraries return when called, so the program must link all
   four. */
unsigned zqr_media_version(void) {
    return avcodec_version() + avformat_version() + avutil_version() + swresample_version();
}
