/*
 * Finds the largest rectangle in time linear in the cells, with a stack of columns whose heights
 * strictly rise.
 */
#include "grid/largest_rectangle.h"

#include <cstddef>

namespace sorvel::grid {

CellRectangle largestRectangle(const std::vector<unsigned char>& ok, int cols, int rows)
{
    CellRectangle best;
    std::vector<int> height(static_cast<std::size_t>(cols) + 1, 0);
    std::vector<int> stack;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < cols; ++i)
            height[i] = ok[static_cast<std::size_t>(j) * cols + i] != 0 ? height[i] + 1 : 0;
        stack.clear();
        // The extra column of height 0 empties the stack, closing runs that reach the right edge.
        for (int i = 0; i <= cols; ++i) {
            const int h = i < cols ? height[i] : 0;
            while (!stack.empty() && height[stack.back()] >= h) {
                const int top = height[stack.back()];
                stack.pop_back();
                // Columns back to the new stack top are at least `top` high: heights 2, 3, 2 end
                // with start 0, width 3.
                const int start = stack.empty() ? 0 : stack.back() + 1;
                const CellRectangle r{start, j - top + 1, i - start, top};
                if (r.area() > best.area())
                    best = r;
            }
            stack.push_back(i);
        }
    }
    return best;
}

}  // namespace sorvel::grid
