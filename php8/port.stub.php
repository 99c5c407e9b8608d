<?php
// The port module's 39 functions as a script sees them, for editors and other tools that read PHP
// declarations. The functions themselves live in the module (port.so): never include this file
// where the module is loaded, it would declare every function a second time. The class
// Port\Serial is declared in serial.stub.php.
//
// No parameter carries a type: the module's own argument match decides. An integer parameter takes
// an integer or a boolean (true is -1); null or a resource there ends the call with null and no
// port call. A truth parameter takes a boolean or null (false), a text parameter a string or null
// (empty). Any other value raises the warning "Wrong parameter type for port_...()" and the call
// returns null; a wrong number of arguments throws ArgumentCountError. Every function also
// returns null when a processor fault inside the port library ended its call. Results of 32 bits
// keep their bit pattern (4294967295 arrives as -1).

/** Opens the serial port given as "COMn:baud,parity,data,stop"; returns OPENCOM's result (1 opened, 0 not). @return int|null */
function port_opencom($Settings) {}

/** Raises the DTR line (true) or drops it (false); an integer is refused. @return null */
function port_dtr($Value) {}

/** Raises the RTS line (true) or drops it (false); an integer is refused. @return null */
function port_rts($Value) {}

/** Reads the CTS line: 1, 0, or -1 without an open port or where the device has no modem lines. @return int|null */
function port_cts() {}

/** Reads the DSR line: 1, 0, or -1 without an open port or where the device has no modem lines. @return int|null */
function port_dsr() {}

/** Reads the RI line: 1, 0, or -1 without an open port or where the device has no modem lines. @return int|null */
function port_ri() {}

/** Reads the DCD line: 1, 0, or -1 without an open port or where the device has no modem lines. @return int|null */
function port_dcd() {}

/** Holds a break on the TXD line (true) or ends it (false). @return null */
function port_txd($Value) {}

/** Sends one byte, the low 8 bits of Data. @return null */
function port_sendbyte($Data) {}

/** Reads the next byte received, 0 to 255, or -1 when none arrives within the time-out. @return int|null */
function port_readbyte() {}

/** Closes the serial port. @return null */
function port_closecom() {}

/** Reads one byte from an I/O port (the low 16 bits of port; the low 8 bits of INPORT). @return int|null */
function port_inport($port) {}

/** Writes the low 8 bits of Data to an I/O port (the low 16 bits of port). @return null */
function port_outport($port, $Data) {}

/** Whether a sound capture and a playback device can be opened (the low byte of SOUNDIS). @return bool|null */
function port_soundis() {}

/** Describes the sound capture device on standard error. @return null */
function port_soundcapin() {}

/** Describes the sound playback device on standard error. @return null */
function port_soundcapout() {}

/** Captures size bytes of sound (at most the length of Puffer, which is not changed) and returns them. @return string|null */
function port_soundin($Puffer, $size) {}

/** Plays the first size bytes of Puffer (at most its length) once the sound before has ended. @return null */
function port_soundout($Puffer, $size) {}

/** The sound sample rate in Hz (the low 16 bits of SOUNDGETRATE). @return int|null */
function port_soundgetrate() {}

/** Sets the sound sample rate in Hz (the low 16 bits of Value). @return null */
function port_soundsetrate($Value) {}

/** Bytes per sound sample, 1 or 2 (the low 16 bits of SOUNDGETBYTES). @return int|null */
function port_soundgetbytes() {}

/** Sets the bytes per sound sample (the low 16 bits of Value); returns the value in force. @return int|null */
function port_soundsetbytes($Value) {}

/** Whether a sound is still playing (the low byte of SOUNDBUSY). @return bool|null */
function port_soundbusy() {}

/** The joystick's X axis, 0 to 65535. @return int|null */
function port_joyx() {}

/** The joystick's Y axis, 0 to 65535. @return int|null */
function port_joyy() {}

/** The joystick's Z axis, 0 to 65535. @return int|null */
function port_joyz() {}

/** The joystick's R axis, 0 to 65535. @return int|null */
function port_joyr() {}

/** The joystick's U axis, 0 to 65535. @return int|null */
function port_joyu() {}

/** The joystick's V axis, 0 to 65535. @return int|null */
function port_joyv() {}

/** The bitmask of the joystick's pressed buttons. @return int|null */
function port_joybutton() {}

/** All seven joystick values as "x:y:z:r:u:v:buttons", unsigned decimals. @return string|null */
function port_joystick() {}

/** Sets how long port_readbyte waits, in milliseconds (the low 16 bits of ms). @return null */
function port_timeout($ms) {}

/** Waits ms milliseconds (the low 16 bits of ms). @return null */
function port_delay($ms) {}

/** Waits us microseconds, precisely (the low 16 bits of us). @return null */
function port_delayus($us) {}

/** Starts the microsecond timer again from 0. @return null */
function port_timeinitus() {}

/** Microseconds since port_timeinitus, 32 bits (from 2^31 on they read negative). @return int|null */
function port_timereadus() {}

/** Switches the process's real-time mode on (true: every thread at real-time priority) or off (false). @return null */
function port_realtime($On) {}

/** Starts the millisecond timer again from 0. @return null */
function port_timeinit() {}

/** Milliseconds since port_timeinit, 32 bits (from 2^31 on they read negative). @return int|null */
function port_timeread() {}
