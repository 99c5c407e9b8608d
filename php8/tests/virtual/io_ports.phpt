--TEST--
port on the virtual devices: a 64 KiB I/O space that reads 0xFF until written and keeps what is written
--ENV--
PORT_DEVICES=virtual
--FILE--
<?php
echo "-- unwritten ports read 0xFF\n";
foreach ([0, 1, 0x378, 0x3F8, 0xFFFF, 0x10378, -1] as $port) {
    echo $port, ': ', port_inport($port), "\n";
}

echo "-- written values read back, 8 bits at 16-bit ports\n";
foreach ([[0x378, 0x55], [0x379, 0], [0xFFFF, 300], [0x10000 + 0x37A, 0x1AA], [0x3F8, -2], [0x3F9, true],
    [0x3FA, false]] as [$port, $value]) {
    port_outport($port, $value);
    echo $port, ' <- ', var_export($value, true), ': ', port_inport($port), "\n";
}
echo 'neighbours: ', port_inport(0x377), ' ', port_inport(0x37B), ' ', port_inport(0x3F7), "\n";
echo 'by their low 16 bits: ', port_inport(0x378), ' ', port_inport(0x10378), ' ', port_inport(-1), ' ', port_inport(0x37A), "\n";
port_outport(0x378, 7);
echo 'written again: ', port_inport(0x378), "\n";

echo "-- every port keeps its own byte\n";
for ($port = 0; $port < 65536; $port++) {
    port_outport($port, $port * 7 + ($port >> 8));
}
$wrong = 0;
for ($port = 0; $port < 65536; $port++) {
    if (port_inport($port) !== (($port * 7 + ($port >> 8)) & 0xFF)) {
        $wrong++;
    }
}
echo $wrong, " ports differ\n";
?>
--EXPECT--
-- unwritten ports read 0xFF
0: 255
1: 255
888: 255
1016: 255
65535: 255
66424: 255
-1: 255
-- written values read back, 8 bits at 16-bit ports
888 <- 85: 85
889 <- 0: 0
65535 <- 300: 44
66426 <- 426: 170
1016 <- -2: 254
1017 <- true: 255
1018 <- false: 0
neighbours: 255 255 255
by their low 16 bits: 85 85 44 170
written again: 7
-- every port keeps its own byte
0 ports differ
