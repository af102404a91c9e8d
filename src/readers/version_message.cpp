#include "src/readers/version_message.h"

namespace dce_key::readers {

bool ParseVersionMessage(const std::string &message, std::string *version, std::string *built) {
  const std::string format = DCE_KEY_VERSION_MESSAGE;
  const std::size_t argument = format.find("%s");
  const std::string lead = format.substr(0, argument), trail = format.substr(argument + 2);
  if (message.size() < lead.size() + trail.size() || message.compare(0, lead.size(), lead) != 0 ||
      message.compare(message.size() - trail.size(), trail.size(), trail) != 0) {
    return false;
  }
  std::string text = message.substr(lead.size(), message.size() - lead.size() - trail.size());
  if (!ParseVersionText(text, built)) return false;
  *version = text;
  return true;
}

bool ParseVersionText(const std::string &text, std::string *built) {
  // __DATE__ " " __TIME__: "Mmm dd yyyy hh:mm:ss", the day padded with a blank.
  constexpr std::size_t kBuiltSize = 20;
  std::size_t release = text.rfind(" V");
  if (release != kBuiltSize || release + 2 == text.size() ||
      text.find_first_not_of("0123456789.", release + 2) != std::string::npos || text[3] != ' ' || text[6] != ' ' ||
      text[11] != ' ' || text[14] != ':' || text[17] != ':') {
    return false;
  }
  *built = text.substr(0, release);
  return true;
}

}  // namespace dce_key::readers
