/* Stand-in for the FFmpeg header of the fixture port: one call. */
#ifndef FIXTURE_AVCODEC_H
#define FIXTURE_AVCODEC_H
unsigned avcodec_version(void);
#endif
