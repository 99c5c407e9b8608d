# The two set-up commands, and installing.
.PHONY: demo test install uninstall

# Installs what is missing, builds, and runs examples on the virtual devices.
demo:
	scripts/demo.sh

# Installs what is missing, builds everything and runs every test.
test:
	scripts/test.sh

# Installs port.so and libport.so and enables the module for the installed PHP.
install:
	scripts/install.sh

# Disables the module and removes what install put in place.
uninstall:
	scripts/install.sh --remove
