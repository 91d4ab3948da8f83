#!/bin/sh
# Stand-in for an elevated copy whose dialogs stored a proxy: prints what such a copy prints
# on its standard output at its end (proxy.lan:3128, encoded as the tool encodes it), with
# some other output around it, and writes nothing.
echo "some output of the copy"
printf 'zr-proxy-settings: %s\n' "$(printf 'HttpProxyHost=proxy.lan\nHttpProxyPort=3128\n' | base64 -w0)"
echo "more output"
