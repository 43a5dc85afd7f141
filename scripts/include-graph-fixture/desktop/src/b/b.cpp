#include "b/b.hpp"
#include "shell/run.hpp"
