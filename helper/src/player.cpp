#include "helper/player.hpp"

namespace helper::player {

// Out of line so that the interface's type information lives in one object file.
Player::~Player() = default;

}  // namespace helper::player
