// The argument information of Port\Serial's methods, as serial.stub.php declares them (the .phpt
// test php8/tests/serial/reflection.phpt holds the two side by side).
#pragma once

#include <php.h>

// Describes the parameters and return types of the class's methods to the engine, which uses them
// for reflection and named arguments. Types here do not convert anything: each method parses its
// own arguments. The default strings must agree with the defaults in serial_class.cpp, because the
// engine takes them from here when a named argument skips an earlier optional one: with only port
// and timeout given, baudRate to flowControl come from these strings. Methods with the same
// signature share one table through a define, so a change to drain's table also changes
// discardInput, discardOutput and close.
ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Port_Serial___construct, 0, 0, 1)
ZEND_ARG_TYPE_INFO(0, port, IS_STRING, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, baudRate, IS_LONG, 0, "9600")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, parity, IS_STRING, 0, "'N'")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, dataBits, IS_LONG, 0, "8")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, stopBits, IS_DOUBLE, 0, "1.0")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, flowControl, IS_STRING, 0, "'none'")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, timeout, IS_DOUBLE, 1, "1.0")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, writeTimeout, IS_DOUBLE, 1, "null")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, exclusive, _IS_BOOL, 0, "true")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_write, 0, 1, IS_LONG, 0)
ZEND_ARG_TYPE_INFO(0, data, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_read, 0, 0, IS_STRING, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, length, IS_LONG, 0, "1")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_readLine, 0, 0, IS_STRING, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, eol, IS_STRING, 0, "\"\\n\"")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, maxLength, IS_LONG, 0, "65536")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_available, 0, 0, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_drain, 0, 0, IS_VOID, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Port_Serial_discardInput arginfo_class_Port_Serial_drain

#define arginfo_class_Port_Serial_discardOutput arginfo_class_Port_Serial_drain

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_setDtr, 0, 1, IS_VOID, 0)
ZEND_ARG_TYPE_INFO(0, on, _IS_BOOL, 0)
ZEND_END_ARG_INFO()

#define arginfo_class_Port_Serial_setRts arginfo_class_Port_Serial_setDtr

#define arginfo_class_Port_Serial_setBreak arginfo_class_Port_Serial_setDtr

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_sendBreak, 0, 0, IS_VOID, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, seconds, IS_DOUBLE, 0, "0.25")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_getCts, 0, 0, _IS_BOOL, 1)
ZEND_END_ARG_INFO()

#define arginfo_class_Port_Serial_getDsr arginfo_class_Port_Serial_getCts

#define arginfo_class_Port_Serial_getRi arginfo_class_Port_Serial_getCts

#define arginfo_class_Port_Serial_getCd arginfo_class_Port_Serial_getCts

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_reconfigure, 0, 0, IS_VOID, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, baudRate, IS_LONG, 1, "null")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, parity, IS_STRING, 1, "null")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, dataBits, IS_LONG, 1, "null")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, stopBits, IS_DOUBLE, 1, "null")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, flowControl, IS_STRING, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_setTimeout, 0, 1, IS_VOID, 0)
ZEND_ARG_TYPE_INFO(0, timeout, IS_DOUBLE, 1)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_setWriteTimeout, 0, 1, IS_VOID, 0)
ZEND_ARG_TYPE_INFO(0, writeTimeout, IS_DOUBLE, 1)
ZEND_END_ARG_INFO()

#define arginfo_class_Port_Serial_close arginfo_class_Port_Serial_drain

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_isOpen, 0, 0, _IS_BOOL, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_getPort, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Port_Serial_list, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()
