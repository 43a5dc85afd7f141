# Asio and Beast are compiled once, in tarnwick_asio (common/asio), instead of in every unit that
# includes them. The definitions hold for every unit of the project: a unit compiled without them
# would carry its own inline copies of the same functions.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
