// Keeps the resource object library non-empty before any .qrc file exists.
namespace tessaro_resources_anchor { int present = 1; }
