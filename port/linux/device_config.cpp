/*
 * Turns a comma-separated text into a device kind per class. ParseDeviceConfig applies the items
 * from left to right over DeviceConfig's defaults, and ProcessDeviceConfig keeps the result for
 * the PORT_DEVICES environment variable.
 */
#include "device_config.h"
#include "text.h"

#include <cstdlib>
#include <optional>

namespace port {

namespace {

std::optional<DeviceKind> KindNamed(std::string_view name) {
    if (name == "real") {
        return DeviceKind::Real;
    }
    if (name == "virtual") {
        return DeviceKind::Virtual;
    }
    return std::nullopt;
}

} // namespace

DeviceConfig ParseDeviceConfig(std::string_view text) {
    DeviceConfig config;
    struct Class {
        std::string_view name;
        DeviceKind DeviceConfig::*kind;
    };
    constexpr Class kClasses[] = {
        {"serial", &DeviceConfig::serial},
        {"io", &DeviceConfig::io},
        {"sound", &DeviceConfig::sound},
        {"joystick", &DeviceConfig::joystick},
    };
    for (const std::string_view item : Split(text, ',')) {
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            // A kind on its own sets every class.
            if (const auto kind = KindNamed(item)) {
                for (const Class &c : kClasses) {
                    // This overwrites earlier items too: "virtual,sound=real" leaves sound real,
                    // but "sound=real,virtual" makes it virtual.
                    config.*c.kind = *kind;
                }
            }
            continue;
        }
        const std::string_view name = Trim(item.substr(0, equals));
        const auto kind = KindNamed(Trim(item.substr(equals + 1)));
        for (const Class &c : kClasses) {
            // An unknown class or kind changes nothing, and the remaining items still apply.
            if (kind && c.name == name) {
                config.*c.kind = *kind;
            }
        }
    }
    return config;
}

const DeviceConfig &ProcessDeviceConfig() {
    // Initialised once, on the first call, even with several threads; later changes to the
    // environment have no effect.
    static const DeviceConfig config = [] {
        const char *text = std::getenv("PORT_DEVICES");
        // A string_view must not be built from a null pointer, which getenv returns for an unset
        // variable.
        return ParseDeviceConfig(text != nullptr ? text : "");
    }();
    return config;
}

} // namespace port
