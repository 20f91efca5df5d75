# Writes a C++ source that returns the web page's text (cmake -DPAGE=... -DOUT=... -P embed.cmake).
file(READ ${PAGE} _page)
string(FIND "${_page}" ")n40page\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${PAGE} contains the literal's closing delimiter")
endif()
file(WRITE ${OUT}.tmp "// Generated from web/index.html: do not edit.\n#include \"web_page.h\"\n\nnamespace n40::escl {\n\nstd::string_view WebPage() {\n    static constexpr char kPage[] = R\"n40page(${_page})n40page\";\n    return {kPage, sizeof kPage - 1};\n}\n\n}  // namespace n40::escl\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
