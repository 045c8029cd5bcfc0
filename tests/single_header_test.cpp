// Built into every test program over single_include/zent/zent.hpp: the
// program must see zent through that file alone, not src/include.
#include <zent/zent_stack.hpp>

#if !defined(ZENT_SINGLE_HEADER)
#error "<zent/zent_stack.hpp> came from src/include rather than from the single header"
#endif
#if __has_include(<zent/detail/config.hpp>)
#error "zent's detail headers are on the include path of a program over the single header"
#endif
