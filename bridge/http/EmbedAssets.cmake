# Run as a script (cmake -P) at build time: writes OUTPUT, a C++ source that
# defines Http::kAssets, one entry per ASSETS triple "url|content type|file".
set(body "")
set(table "")
set(index 0)
foreach(asset IN LISTS ASSETS)
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 url)
  list(GET parts 1 type)
  list(GET parts 2 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR size "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "unsigned char const asset${index}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${url}\", \"${type}\", {reinterpret_cast<char const*>(asset${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the dashboard's files at build time; do not edit.\n"
     "#include \"bridge/http/Assets.h\"\n\nnamespace Http {\nnamespace {\n${body}}  // namespace\n\n"
     "std::vector<Asset> const kAssets = {\n${table}};\n\n}  // namespace Http\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
