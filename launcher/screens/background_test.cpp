#include "launcher/screens/kit_test_util.h"
