#pragma once
// What the asset manager's "ABC" reader entry needs from this package before
// the registry exists in this branch: the test that picks the reader for a
// stream. Registration (with the read and free procedures of the scene
// import) is done where the registry lives.
namespace qio {
struct Stream;
}

namespace alembic {

// True when the stream's first five bytes are "Ogawa". Neither the position
// nor the stream's health changes.
bool abc_test(qio::Stream* stream);

}  // namespace alembic
