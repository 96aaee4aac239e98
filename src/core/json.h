#pragma once

#include <nlohmann/json.hpp>

namespace vocadra {
// Objects keep their members in insertion order: some results promise an order to the pages.
using Json = nlohmann::ordered_json;
}  // namespace vocadra
