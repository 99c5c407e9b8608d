#include "pack/php_extension.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pack/errors.h"
#include "pack/name_folding.h"

namespace kelvax {

namespace {

// FNV-1a over the folded bytes of a zero-terminated name; also gives the name's length.
uint32_t FoldedHash(const char *name, size_t &length) {
    uint32_t hash = 2166136261u;
    const char *p = name;
    for (; *p != '\0'; ++p) {
        // Folding before mixing gives "port_dtr" and "PORT_DTR" the same hash, which the probe
        // relies on. The product wraps at 32 bits.
        hash = (hash ^ FoldAscii(static_cast<unsigned char>(*p))) * 16777619u;
    }
    length = static_cast<size_t>(p - name);
    return hash;
}

} // namespace

TPHPFunctions::TPHPFunctions(std::span<const TFunctionDefinition> definitions) {
    items_.reserve(definitions.size());
    for (size_t position = 0; position < definitions.size(); ++position) {
        if (definitions[position].Parameters.size() > kMaxParameters) {
            throw EModuleError("a function declares more parameters than a call holds");
        }
        items_.emplace_back(definitions[position]);
    }
    // At most half full, so every probe sequence is short and ends at a free slot.
    const size_t slots = std::bit_ceil(std::max<size_t>(2 * items_.size(), 8));
    index_.assign(slots, 0);
    index_mask_ = static_cast<uint32_t>(slots - 1);
    for (size_t position = 0; position < items_.size(); ++position) {
        const std::string &name = items_[position].FunctionName;
        if (FindInIndex(name.c_str()) != nullptr) {
            continue; // an earlier entry of the same name is the one a call finds
        }
        size_t length = 0;
        uint32_t slot = FoldedHash(name.c_str(), length) & index_mask_;
        while (index_[slot] != 0) {
            slot = (slot + 1) & index_mask_;
        }
        index_[slot] = static_cast<uint16_t>(position + 1);
    }
    by_definition_.reserve(items_.size());
    for (const TPHPFunction &function : items_) {
        by_definition_.push_back(FindInIndex(function.FunctionName.c_str()));
    }
}

void TPHPFunctions::ReleaseCapturedBytes() {
    for (TPHPFunction &function : items_) {
        function.ResultSlot.ReleaseBytes();
    }
}

TPHPFunction *TPHPFunctions::Find(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    // Fibonacci hashing spreads addresses that differ only in a few middle bits.
    const uint64_t spread = uint64_t{reinterpret_cast<uintptr_t>(name)} * 0x9E3779B97F4A7C15u;
    // With 64 cache slots the shift is 58, leaving the top 6 bits: 0 to 63.
    TRecentName &recent = recent_[spread >> (64 - std::countr_zero(kRecentNames))];
    if (recent.address == name && std::strcmp(name, recent.name.c_str()) == 0) {
        return recent.function;
    }
    TPHPFunction *function = FindInIndex(name);
    // Misses are not cached, so a cache hit has a function. An unused slot cannot hit either: its
    // address is null and the name is not.
    if (function != nullptr) {
        recent.address = name;
        recent.name = name;
        recent.function = function;
    }
    return function;
}

TPHPFunction *TPHPFunctions::FindInIndex(const char *name) {
    size_t length = 0;
    uint32_t slot = FoldedHash(name, length) & index_mask_;
    for (; index_[slot] != 0; slot = (slot + 1) & index_mask_) {
        TPHPFunction &candidate = items_[index_[slot] - 1];
        if (EqualsFolded(candidate.FunctionName, std::string_view(name, length))) {
            return &candidate;
        }
    }
    return nullptr;
}

TPHPExtension::TPHPExtension(const TModuleDefinition &definition)
    : ModuleName(definition.ModuleName), Version(definition.Version),
      ModuleType(definition.ModuleType), Functions(definition.Functions),
      OnModuleInit(definition.OnModuleInit), OnModuleShutdown(definition.OnModuleShutdown),
      OnRequestInit(definition.OnRequestInit), OnRequestShutdown(definition.OnRequestShutdown),
      OnModuleInfo(definition.OnModuleInfo) {}

} // namespace kelvax
