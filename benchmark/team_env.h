// Reading the thread team's environment variables.
#pragma once
