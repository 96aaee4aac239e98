#pragma once

#include <nlohmann/json.hpp>

namespace vocadra {
using Json = nlohmann::json;
}
