// TPHPExtension: a module definition turned into an extension instance. Every instance carries its
// own settings and function table; the table holds each function's result slot, so an instance
// serves one request at a time.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/zend_types.h"
#include "pack/function_params.h"
#include "tagged_value.h"

namespace kelvax {

class TPHPApplication;
class TPHPExtension;

enum class TZendModuleType : uint8_t { mtPersistent, mtTemporary };

// A script function's handler: a method of the extension instance.
using TPHPExecute = void (TPHPExtension::*)(TPHPExtension *Sender, TFunctionParams &Parameters,
                                            TTaggedValue &ReturnValue, zval *ThisPtr,
                                            tsrm_context tsrm_ls);
// A module event: Sender is the application object.
using TOnModuleEvent = void (TPHPExtension::*)(TPHPApplication *Sender, tsrm_context tsrm_ls);

// The module definition, as fixed data.
struct TFunctionDefinition {
    const char *FunctionName;
    std::span<const TParamDefinition> Parameters;
    TPHPExecute OnExecute;
};

struct TModuleDefinition {
    const char *ModuleName;
    const char *Version;
    TZendModuleType ModuleType;
    std::span<const TFunctionDefinition> Functions;
    TOnModuleEvent OnModuleInit;
    TOnModuleEvent OnModuleShutdown;
    TOnModuleEvent OnRequestInit;
    TOnModuleEvent OnRequestShutdown;
    TOnModuleEvent OnModuleInfo;
};

class TPHPFunction {
public:
    explicit TPHPFunction(const TFunctionDefinition &definition)
        : FunctionName(definition.FunctionName), Parameters(definition.Parameters),
          OnExecute(definition.OnExecute) {}

    std::string FunctionName;
    // The declared parameters, the definition's own.
    std::span<const TParamDefinition> Parameters;
    TPHPExecute OnExecute = nullptr;
    // What the handler stores; empty until a handler stores into it. A call leaves its value in
    // place, but for captured bytes, which are let go once they are mapped to the return value
    // (a jump of the engine out of the mapping leaves them to request end).
    TTaggedValue ResultSlot;
};

// The ordered function table, with an index built once so that a call finds its entry without
// walking the table.
class TPHPFunctions {
public:
    explicit TPHPFunctions(std::span<const TFunctionDefinition> definitions);
    TPHPFunctions(const TPHPFunctions &) = delete;
    TPHPFunctions &operator=(const TPHPFunctions &) = delete;

    size_t Count() const { return items_.size(); }
    const TPHPFunction &operator[](size_t position) const { return items_[position]; }
    TPHPFunction &operator[](size_t position) { return items_[position]; }

    // The first entry whose name equals `name` with a to z folded onto A to Z; null when none does.
    TPHPFunction *Find(const char *name);
    // The entry a call by the name of the definition at `position` finds.
    TPHPFunction &ForDefinition(size_t position) { return *by_definition_[position]; }

    // Lets go of the captured bytes every result slot still holds.
    void ReleaseCapturedBytes();

private:
    TPHPFunction *FindInIndex(const char *name);

    // The names found last, by address: an engine passes a function's own name on every call of
    // it, so most calls find their entry without hashing. A hit is confirmed byte for byte, since
    // an address may later hold another name.
    struct TRecentName {
        const char *address = nullptr;
        std::string name;
        TPHPFunction *function = nullptr;
    };
    static constexpr size_t kRecentNames = 64; // room for a whole table with few collisions
    static_assert(std::has_single_bit(kRecentNames) && kRecentNames > 1,
                  "Find takes the slot from the top bits of a product");
    std::array<TRecentName, kRecentNames> recent_;

    std::vector<TPHPFunction> items_;
    std::vector<TPHPFunction *> by_definition_; // Find(name of definition i) is by_definition_[i]
    std::vector<uint16_t> index_; // open addressing: 0 is free, else a table position plus 1
    uint32_t index_mask_ = 0;
};

class TPHPExtension {
public:
    explicit TPHPExtension(const TModuleDefinition &definition);
    virtual ~TPHPExtension() = default;
    TPHPExtension(const TPHPExtension &) = delete;
    TPHPExtension &operator=(const TPHPExtension &) = delete;

    std::string ModuleName;
    std::string Version;
    TZendModuleType ModuleType;
    TPHPFunctions Functions;
    TOnModuleEvent OnModuleInit;
    TOnModuleEvent OnModuleShutdown;
    TOnModuleEvent OnRequestInit;
    TOnModuleEvent OnRequestShutdown;
    TOnModuleEvent OnModuleInfo;

    // Raises the event if it is assigned.
    void Raise(TOnModuleEvent event, TPHPApplication *sender, tsrm_context tsrm_ls) {
        if (event != nullptr) {
            (this->*event)(sender, tsrm_ls);
        }
    }

private:
    friend class TPHPApplication;
    bool in_use_ = false;
};

} // namespace kelvax
