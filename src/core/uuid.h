#pragma once
#include <string>

namespace vorlan::core {

// A random (version 4) UUID, lower-case canonical form "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid_v4();

}  // namespace vorlan::core
