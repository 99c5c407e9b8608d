dnl port.so for the installed PHP, the way PHP builds its extensions:
dnl   phpize && ./configure && make && make test && make install
dnl Also builds and installs libport.so, the port library the module links (or links an installed
dnl one: --with-port-library). The sources are the ones the CMake build compiles, read from the
dnl same tables: sources.txt here, ../src/sources.txt and ../port/linux/sources.txt.

PHP_ARG_ENABLE([port],
  [whether to build the port module],
  [AS_HELP_STRING([--disable-port], [Do not build the port module])],
  [yes])

PHP_ARG_WITH([port-library],
  [for an installed port library],
  [AS_HELP_STRING([--with-port-library@<:@=DIR@:>@],
    [Link the installed libport.so instead of building it: DIR holds it, or is a prefix whose
     lib/ holds it; without DIR, pkg-config's libport])],
  [no],
  [no])

PHP_ARG_WITH([port-prefix],
  [where the built port library goes],
  [AS_HELP_STRING([--with-port-prefix=DIR],
    [Install the built libport.so, libport.h and libport.pc under DIR @<:@/usr/local@:>@])],
  [/usr/local],
  [no])

PHP_ARG_WITH([port-libdir],
  [the folder of the built port library],
  [AS_HELP_STRING([--with-port-libdir=DIR],
    [Install the built libport.so (and pkgconfig/libport.pc) in DIR @<:@PREFIX/lib@:>@])],
  [no],
  [no])

if test "$PHP_PORT" != "no"; then
  if test "$PHP_THREAD_SAFETY" = "yes"; then
    AC_MSG_ERROR([port.so is built for the engine without thread safety (NTS); this PHP is ZTS])
  fi
  case $host_os in
    linux*) ;;
    *) AC_MSG_ERROR([libport.so drives Linux devices: build port.so on Linux (Windows: CMake)]) ;;
  esac

  PHP_REQUIRE_CXX()
  AC_LANG_PUSH([C++])
  AX_CHECK_COMPILE_FLAG([-std=c++20], [],
    [AC_MSG_ERROR([the module is C++20: $CXX does not take -std=c++20])])
  AC_LANG_POP([C++])

  kelvax_root=`cd "$abs_srcdir/.." && pwd`
  dnl The files of the named lists of a source table: its lines "<list> <file>", # comments.
  kelvax_sources() {
    kelvax_table=$1
    shift
    while read -r kelvax_list kelvax_file kelvax_more || test -n "$kelvax_list"; do
      case $kelvax_list in
        "" | "#"*) continue ;;
      esac
      if test -z "$kelvax_file" || test -n "$kelvax_more"; then
        echo "$kelvax_table: a line is not \"<list> <file>\": $kelvax_list $kelvax_file $kelvax_more" >&2
        return 1
      fi
      for kelvax_wanted in "$@"; do
        test "$kelvax_list" = "$kelvax_wanted" && printf '%s ' "$kelvax_file"
      done
    done <"$kelvax_table"
    return 0
  }
  for kelvax_table in "$abs_srcdir/sources.txt" "$kelvax_root/src/sources.txt" \
      "$kelvax_root/port/linux/sources.txt"; do
    test -r "$kelvax_table" || AC_MSG_ERROR([no source table $kelvax_table])
    kelvax_sources "$kelvax_table" >/dev/null || AC_MSG_ERROR([cannot read $kelvax_table])
  done
  kelvax_front=`kelvax_sources "$abs_srcdir/sources.txt" front`
  KELVAX_MODULE_SOURCES=`kelvax_sources "$kelvax_root/src/sources.txt" frame frame.posix module module.posix`

  AC_MSG_CHECKING([for the module's version])
  KELVAX_VERSION=`sed -n 's/^ *\.Version = "\(.*\)",$/\1/p' "$kelvax_root/src/phpport.cpp"`
  test -n "$KELVAX_VERSION" || AC_MSG_ERROR([no version in $kelvax_root/src/phpport.cpp])
  AC_MSG_RESULT([$KELVAX_VERSION])

  dnl The module's run path names the port library's folder, unless the dynamic loader looks
  dnl there anyway (the system's own library folders) or PHP_RPATH=no (Debian's packages).
  kelvax_multiarch=`$CC -print-multiarch 2>/dev/null`
  kelvax_runpath() {
    test "$PHP_RPATH" = "no" && return 0
    case $1 in
      /lib | /usr/lib | /lib64 | /usr/lib64 | "/lib/$kelvax_multiarch" | "/usr/lib/$kelvax_multiarch") ;;
      *) echo "-Wl,--enable-new-dtags -Wl,-rpath,$1" ;;
    esac
  }

  if test "$PHP_PORT_LIBRARY" != "no"; then
    AC_MSG_CHECKING([for the installed libport.so])
    if test "$PHP_PORT_LIBRARY" = "yes"; then
      KELVAX_PORT_LIBDIR=`$PKG_CONFIG --variable=libdir libport 2>/dev/null`
      test -n "$KELVAX_PORT_LIBDIR" ||
        AC_MSG_ERROR([pkg-config knows no libport: name its folder, --with-port-library=DIR])
    else
      KELVAX_PORT_LIBDIR=
      for kelvax_dir in "$PHP_PORT_LIBRARY" "$PHP_PORT_LIBRARY/$PHP_LIBDIR" \
          "$PHP_PORT_LIBRARY/lib/$kelvax_multiarch"; do
        if test -z "$KELVAX_PORT_LIBDIR" && test -r "$kelvax_dir/libport.so"; then
          KELVAX_PORT_LIBDIR=`cd "$kelvax_dir" && pwd`
        fi
      done
      test -n "$KELVAX_PORT_LIBDIR" ||
        AC_MSG_ERROR([no libport.so in $PHP_PORT_LIBRARY, its lib/ or lib/$kelvax_multiarch/])
    fi
    AC_MSG_RESULT([$KELVAX_PORT_LIBDIR/libport.so])
    PHP_CHECK_LIBRARY([port], [OPENCOM], [],
      [AC_MSG_ERROR([$KELVAX_PORT_LIBDIR/libport.so has no OPENCOM: not a port library])],
      [-L$KELVAX_PORT_LIBDIR])
    KELVAX_PORT_BUILD=no
    KELVAX_PORT_LINK_DIR=$KELVAX_PORT_LIBDIR
  else
    PKG_CHECK_MODULES([ALSA], [alsa], [],
      [AC_MSG_ERROR([libport.so needs ALSA's headers (Debian: libasound2-dev)])])
    KELVAX_PORT_SOURCES=`kelvax_sources "$kelvax_root/port/linux/sources.txt" core library`
    KELVAX_PORT_PREFIX=$PHP_PORT_PREFIX
    KELVAX_PORT_LIBDIR=$PHP_PORT_LIBDIR
    test "$KELVAX_PORT_LIBDIR" = "no" && KELVAX_PORT_LIBDIR=$KELVAX_PORT_PREFIX/lib
    KELVAX_PORT_BUILD=yes
    KELVAX_PORT_LINK_DIR=$abs_builddir/objects/port
    AC_MSG_CHECKING([where the built libport.so goes])
    AC_MSG_RESULT([$KELVAX_PORT_LIBDIR (header and pkg-config file: $KELVAX_PORT_PREFIX)])
    PORT_SHARED_DEPENDENCIES='$(KELVAX_PORT_LIBRARY)'
    PHP_SUBST(PORT_SHARED_DEPENDENCIES)
  fi

  dnl The engine's headers as system headers, as the CMake build takes them: their macros expand
  dnl to code the module's warnings would flag.
  INCLUDES=`echo " $INCLUDES" | sed 's/ -I/ -isystem /g'`
  dnl The module's own, as the CMake build compiles it: hidden symbols but get_module, and no
  dnl unique symbols that would keep it from being unloaded.
  KELVAX_CXXFLAGS="-std=c++20 -Wall -Wextra -fvisibility=hidden -fvisibility-inlines-hidden"
  PHP_NEW_EXTENSION([port], [$kelvax_front], [$ext_shared], [],
    [$KELVAX_CXXFLAGS -I$kelvax_root/src -I@ext_srcdir@], [cxx])
  dnl The module's sources outside this folder: their objects go into objects/ here (make rules
  dnl in Makefile.frag), not beside the sources.
  shared_objects_port="$shared_objects_port \$(KELVAX_MODULE_OBJECTS)"
  PORT_SHARED_LIBADD="-L$KELVAX_PORT_LINK_DIR -lport `kelvax_runpath "$KELVAX_PORT_LIBDIR"` -ldl"
  PHP_SUBST(PORT_SHARED_LIBADD)

  KELVAX_ROOT=$kelvax_root
  PHP_SUBST(KELVAX_ROOT)
  PHP_SUBST(KELVAX_CXXFLAGS)
  PHP_SUBST(KELVAX_VERSION)
  PHP_SUBST(KELVAX_MODULE_SOURCES)
  PHP_SUBST(KELVAX_PORT_BUILD)
  PHP_SUBST(KELVAX_PORT_SOURCES)
  PHP_SUBST(KELVAX_PORT_PREFIX)
  PHP_SUBST(KELVAX_PORT_LIBDIR)
  PHP_SUBST(ALSA_CFLAGS)
  PHP_SUBST(ALSA_LIBS)
  PHP_ADD_MAKEFILE_FRAGMENT
fi
