#pragma once

#include <string>
#include <tuple>

namespace Corvane::UpdateManager {

// Names a product: its id (SKU or decimal product id), then its type ("soft" for software).
struct ProductKey
{
    std::string id;
    std::string type;

    ProductKey() = default;
    ProductKey(std::string id_, std::string type_) : id(std::move(id_)), type(std::move(type_)) {}

    // Byte-wise: id first, then type.
    friend bool operator<(const ProductKey& a, const ProductKey& b)
    {
        return std::tie(a.id, a.type) < std::tie(b.id, b.type);
    }
    friend bool operator==(const ProductKey& a, const ProductKey& b) { return a.id == b.id && a.type == b.type; }
    friend bool operator!=(const ProductKey& a, const ProductKey& b) { return !(a == b); }
};

} // namespace Corvane::UpdateManager
