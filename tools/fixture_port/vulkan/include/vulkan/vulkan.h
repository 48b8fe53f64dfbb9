/* Stand-in for the Vulkan header of the fixture port. */
#ifndef FIXTURE_VULKAN_H
#define FIXTURE_VULKAN_H
#define VK_FIXTURE_NAME "vulkan"
#endif
