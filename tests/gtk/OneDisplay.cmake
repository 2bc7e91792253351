# Read by ctest after the discovered tests: they take turns at the X display
# with every other GUI test. A test whose window never answers ends with the
# time limit instead of holding the display.
set_tests_properties(${gtk_tests_TESTS} PROPERTIES RESOURCE_LOCK x_display TIMEOUT 120)
