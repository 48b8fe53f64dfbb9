/* Stand-in for the FFmpeg header of the fixture port: one call. */
#ifndef FIXTURE_SWRESAMPLE_H
#define FIXTURE_SWRESAMPLE_H
unsigned swresample_version(void);
#endif
