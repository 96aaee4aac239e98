#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace vocadra::platform {

// Starting the program when the user signs in, with no extra arguments. Windows: the HKCU Run value;
// Linux: the XDG autostart entry named after the identifier.
class Autostart {
 public:
  Autostart(std::string identifier, std::string productName, std::filesystem::path executable)
      : identifier_(std::move(identifier)),
        productName_(std::move(productName)),
        executable_(std::move(executable)) {}

  // True or false, or the text of why it could not be told.
  std::variant<bool, std::string> isEnabled() const;
  std::optional<std::string> enable() const;
  std::optional<std::string> disable() const;

 private:
  std::string identifier_;
  std::string productName_;
  std::filesystem::path executable_;
};

}  // namespace vocadra::platform
