/*
 * Holds the process-wide list of store parts, kept sorted by order number as parts register.
 */
#include <tessera/shared_store.hpp>

#include <algorithm>

namespace tessera::shared {
namespace {

std::vector<StorePart>& Registry() {
    static std::vector<StorePart> parts;
    return parts;
}

}  // namespace

void RegisterPart(StorePart part) {
    auto& parts = Registry();
    // Parts of equal order stay in registration sequence: upper_bound lands after them.
    auto at = std::upper_bound(parts.begin(), parts.end(), part.order,
                               [](int order, const StorePart& p) { return order < p.order; });
    parts.insert(at, std::move(part));
}

const std::vector<StorePart>& Parts() { return Registry(); }

}  // namespace tessera::shared
