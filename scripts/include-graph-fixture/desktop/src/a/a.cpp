#include "b/b.hpp"
