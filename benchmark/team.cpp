// Thread team start-up.
#include "team.h"

void start_team() {}
