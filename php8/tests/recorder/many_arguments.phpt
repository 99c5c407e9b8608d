--TEST--
port: the records of a long argument list come from the engine's memory, whose exhaustion ends the script with the engine's own error
--SKIPIF--
<?php if (getenv('USE_ZEND_ALLOC') === '0') die('skip the memory limit holds only with the engine\'s own allocator'); ?>
--INI--
memory_limit=96M
--FILE--
<?php
// The arguments and the engine's stack for them fit; their 2 000 000 records of 24 bytes (48 MB)
// do not. Expected: that fatal error, and nothing of the script after it. What the engine prints
// after it is its own and differs between releases (8.2.32 nothing, 8.2.37 a second fatal error),
// as does the size it reports (the request itself, or rounded up to whole pages).
$many = range(1, 2000000);
port_cts(...$many);
echo "not reached\n";
?>
--EXPECTF--
Fatal error: Allowed memory size of 100663296 bytes exhausted (tried to allocate 480%r\d{5}%r bytes) in %s on line %d%r((?!not reached).)*%r