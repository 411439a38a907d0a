#pragma once
// The maker's mark, drawn rather than shipped as a file: a blue badge with "DALK".
#include <QPixmap>

QPixmap DalkLogo(int size);
