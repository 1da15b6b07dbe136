# Sourced by the setup: configures a build folder for this source folder. A build folder copied or
# moved with its checkout still names the folder it was configured for, where CMake refuses it;
# its cache is removed and the folder configured again (everything is then built anew, as every
# command names the new paths). One configured for this source folder and this build type is
# left to the build, which configures again by itself when a CMake file changes, unless FRESH is 1
# (the system's packages may have changed). One of another build type or sanitizer is configured
# again for the one asked for.

# cache_value CACHE NAME: the value of NAME in a CMakeCache.txt.
cache_value() {
    sed -n "s/^$2:[A-Z]*=//p" "$1"
}

# configure_build_tree SOURCE BUILD TYPE FRESH DEPS SANITIZE
configure_build_tree() {
    local source=$1 build=$2 type=$3 fresh=$4 deps=$5 sanitize=$6
    local cache=$build/CMakeCache.txt
    if [ -f "$cache" ]; then
        local home dir
        home=$(cache_value "$cache" CMAKE_HOME_DIRECTORY)
        dir=$(cache_value "$cache" CMAKE_CACHEFILE_DIR)
        # The same folders by their inodes: a symbolic link to them is no other folder.
        if [ -z "$home" ] || [ -z "$dir" ] || ! [ "$home" -ef "$source" ] || ! [ "$dir" -ef "$build" ]; then
            echo "setup: $build was configured for $home (as $dir); configuring it again for $source"
            rm -rf "$cache" "$build/CMakeFiles"
        elif [ "$fresh" != 1 ] && [ -f "$build/build.ninja" ] && [ "$(cache_value "$cache" CMAKE_BUILD_TYPE)" = "$type" ] &&
            [ "$(cache_value "$cache" ZELMOR_SANITIZE)" = "$sanitize" ]; then
            return 0
        fi
    fi
    # The tree builds against the dependencies the setup checked, wherever ZELMOR_DEPS put them.
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DZELMOR_DEPS="$deps" \
        -DZELMOR_SANITIZE="$sanitize" >/dev/null
}
