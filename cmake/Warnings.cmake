# Warnings for every target of the project (third-party code is added with
# its own flags and is not affected).
add_compile_options(-Wall -Wextra -Wpedantic)
