#include <gtest/gtest.h>
#include "desktop/demarrage.hpp"
TEST(Bureau, Vide) {}
