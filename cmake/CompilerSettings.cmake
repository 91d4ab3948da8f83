# Every library and executable of the project links zr_compile_settings.
add_library(zr_compile_settings INTERFACE)
target_compile_options(zr_compile_settings INTERFACE -Wall -Wextra -Wpedantic)
if(ZR_WERROR)
    target_compile_options(zr_compile_settings INTERFACE -Werror)
endif()
target_compile_definitions(zr_compile_settings INTERFACE
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_FOREACH
    QT_USE_QSTRINGBUILDER
    QT_DISABLE_DEPRECATED_BEFORE=0x060000
    TIXML_USE_STL)
if(ZR_STRICT_STRINGS)
    target_compile_definitions(zr_compile_settings INTERFACE QT_NO_CAST_FROM_ASCII QT_STRICT_ITERATORS)
endif()
# Debug output is for debug builds; warnings of the logging categories stay.
target_compile_definitions(zr_compile_settings INTERFACE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG_OUTPUT>)
if(ZR_SANITIZE)
    target_compile_options(zr_compile_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                         -fno-sanitize-recover=undefined)
    target_link_options(zr_compile_settings INTERFACE -fsanitize=address,undefined)
endif()
