# Read by ctest after the discovered tests: they take turns at the X display
# with every other GUI test.
set_tests_properties(${cocoa_tests_TESTS} PROPERTIES RESOURCE_LOCK x_display)
