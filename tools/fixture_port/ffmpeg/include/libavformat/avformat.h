/* Stand-in for the FFmpeg header of the fixture port: one call. */
#ifndef FIXTURE_AVFORMAT_H
#define FIXTURE_AVFORMAT_H
unsigned avformat_version(void);
#endif
