# The phpize build's own rules (config.m4): the module's sources outside this folder, libport.so
# with its header and pkg-config file, and what make test and make uninstall need.

KELVAX_OBJECTS = $(top_builddir)/objects
KELVAX_MODULE_OBJECTS = $(patsubst %.cpp,$(KELVAX_OBJECTS)/src/%.lo,$(KELVAX_MODULE_SOURCES))
KELVAX_PORT_OBJECTS = $(patsubst %.cpp,$(KELVAX_OBJECTS)/port/%.o,$(KELVAX_PORT_SOURCES))
KELVAX_PORT_LIBRARY = $(KELVAX_OBJECTS)/port/libport.so
KELVAX_PORT_PC = $(KELVAX_OBJECTS)/port/libport.pc
KELVAX_PORT_INCLUDEDIR = $(KELVAX_PORT_PREFIX)/include

$(KELVAX_OBJECTS)/src/%.lo: $(KELVAX_ROOT)/src/%.cpp
	@mkdir -p $(@D)
	$(LIBTOOL) --tag=CXX --mode=compile $(CXX) -I$(KELVAX_ROOT)/src $(COMMON_FLAGS) $(CXXFLAGS_CLEAN) $(EXTRA_CXXFLAGS) $(KELVAX_CXXFLAGS) -fno-gnu-unique -prefer-pic -c $< -o $@ -MMD -MF $(@:.lo=.dep) -MT $@

# The port library knows nothing of the engine: none of PHP's headers. A library of its own, not
# libtool's: the module links it as any installed library, by -lport.
$(KELVAX_OBJECTS)/port/%.o: $(KELVAX_ROOT)/port/linux/%.cpp
	@mkdir -p $(@D)
	$(CXX) -I$(KELVAX_ROOT)/port/linux -I$(KELVAX_ROOT)/port/include -I$(KELVAX_ROOT)/src $(CPPFLAGS) $(CXXFLAGS_CLEAN) $(EXTRA_CXXFLAGS) $(KELVAX_CXXFLAGS) $(ALSA_CFLAGS) -DPORT_LIBRARY_BUILD -fPIC -c $< -o $@ -MMD -MF $(@:.o=.dep) -MT $@

-include $(KELVAX_MODULE_OBJECTS:.lo=.dep) $(KELVAX_PORT_OBJECTS:.o=.dep)

# libport.so under its soname (no version: the module's binary contract), exporting the port
# functions alone (libport.map), as the CMake build links it.
$(KELVAX_PORT_LIBRARY): $(KELVAX_PORT_OBJECTS) $(KELVAX_ROOT)/port/linux/libport.map
	$(CXX) -shared -fPIC $(CXXFLAGS_CLEAN) $(EXTRA_CXXFLAGS) $(LDFLAGS) -o $@ $(KELVAX_PORT_OBJECTS) -Wl,-soname,libport.so -Wl,--no-undefined -Wl,--version-script=$(KELVAX_ROOT)/port/linux/libport.map $(ALSA_LIBS) -lpthread -ldl

$(KELVAX_PORT_PC): $(KELVAX_ROOT)/port/linux/libport.pc.in Makefile
	@mkdir -p $(@D)
	sed -e 's|@prefix@|$(KELVAX_PORT_PREFIX)|' -e 's|@libdir@|$(KELVAX_PORT_LIBDIR)|' -e 's|@includedir@|$(KELVAX_PORT_INCLUDEDIR)|' -e 's|@version@|$(KELVAX_VERSION)|' $(KELVAX_ROOT)/port/linux/libport.pc.in >$@

# Built and installed with the module, unless the module links an installed port library.
ifeq ($(KELVAX_PORT_BUILD),yes)
all: $(KELVAX_PORT_PC)
install: install-port-library

install-port-library: $(KELVAX_PORT_LIBRARY) $(KELVAX_PORT_PC)
	@echo "Installing the port library:      $(INSTALL_ROOT)$(KELVAX_PORT_LIBDIR)/"
	$(mkinstalldirs) $(INSTALL_ROOT)$(KELVAX_PORT_LIBDIR)/pkgconfig $(INSTALL_ROOT)$(KELVAX_PORT_INCLUDEDIR)
	$(INSTALL) -m 755 $(KELVAX_PORT_LIBRARY) $(INSTALL_ROOT)$(KELVAX_PORT_LIBDIR)/libport.so
	$(INSTALL_DATA) $(KELVAX_ROOT)/port/include/libport.h $(INSTALL_ROOT)$(KELVAX_PORT_INCLUDEDIR)/libport.h
	$(INSTALL_DATA) $(KELVAX_PORT_PC) $(INSTALL_ROOT)$(KELVAX_PORT_LIBDIR)/pkgconfig/libport.pc
	@# Other programs find it too (the module has its folder as its run path).
	-@test -n "$(INSTALL_ROOT)" || ldconfig 2>/dev/null || true

# The tests load the built libport.so, not one installed before: the library path is searched
# before the module's run path.
test: export LD_LIBRARY_PATH := $(KELVAX_OBJECTS)/port$(if $(LD_LIBRARY_PATH),:$(LD_LIBRARY_PATH))
endif

# What make install put in place.
uninstall:
	rm -f $(INSTALL_ROOT)$(EXTENSION_DIR)/port.so
ifeq ($(KELVAX_PORT_BUILD),yes)
	rm -f $(INSTALL_ROOT)$(KELVAX_PORT_LIBDIR)/libport.so $(INSTALL_ROOT)$(KELVAX_PORT_INCLUDEDIR)/libport.h $(INSTALL_ROOT)$(KELVAX_PORT_LIBDIR)/pkgconfig/libport.pc
	-@test -n "$(INSTALL_ROOT)" || ldconfig 2>/dev/null || true
endif

.PHONY: install-port-library uninstall
