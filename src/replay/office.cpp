#include "replay/office.h"

namespace orvela::replay {

// Placeholder bodies; the fallback lands with its own change.
bool is_office_app(std::string_view) { return false; }
void office_com_fallback(const platform::Platform&, std::string_view, std::string_view) {}

}  // namespace orvela::replay
