// PORT_DEVICES: which device each class uses.
#include <gtest/gtest.h>

#include "device_config.h"

using port::DeviceKind;
using port::ParseDeviceConfig;

TEST(DeviceConfig, ChoosesPerClassWithAllDefaultingToReal) {
    constexpr DeviceKind R = DeviceKind::Real;
    constexpr DeviceKind V = DeviceKind::Virtual;
    struct Case {
        const char *text;
        DeviceKind serial, io, sound, joystick;
    };
    // Words take effect from left to right, a later one over an earlier: in "virtual,io=real" io
    // alone goes back to real, while the bare "real" that ends "io=virtual,real" resets every
    // class. Blanks around names and values and empty words do no harm, and case counts: "Virtual"
    // is an unknown word.
    const Case cases[] = {
        {"", R, R, R, R},
        {"real", R, R, R, R},
        {"virtual", V, V, V, V},
        {"virtual,io=real", V, R, V, V},
        {"serial=virtual", V, R, R, R},
        {"serial=virtual, sound = virtual", V, R, V, R},
        {"io=virtual,real", R, R, R, R},
        {"joystick=virtual,,", R, R, R, V},
        // Unknown words and kinds are ignored.
        {"bogus,serial=fake,io=virtual", R, V, R, R},
        {"Virtual", R, R, R, R},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const port::DeviceConfig config = ParseDeviceConfig(c.text);
        EXPECT_EQ(config.serial, c.serial);
        EXPECT_EQ(config.io, c.io);
        EXPECT_EQ(config.sound, c.sound);
        EXPECT_EQ(config.joystick, c.joystick);
    }
}
