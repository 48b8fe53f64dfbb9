/* Stand-in for the FFmpeg header of the fixture port: one call. */
#ifndef FIXTURE_AVUTIL_H
#define FIXTURE_AVUTIL_H
unsigned avutil_version(void);
#endif
