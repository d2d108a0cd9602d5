function [x, sx] = quorvan_steady_state(p, k, inputOn)
  % The base model's steady state (1 x 8) with its input on or off, in closed form: states 1
  % to 3 follow the input; states 4 to 8 rest where the feedback term is 1, or at 0 where
  % a = p3 x1 / k4 >= 1 leaves no positive solution. sx (8 x 3): d x / d p by central
  % differences of the closed form.
  x = closed_form(p, k, inputOn);
  if nargout < 2
    return;
  end
  sx = zeros(8, 3);
  for j = 1:3
    h = 1e-6 * p(j);
    pp = p; pm = p; pp(j) += h; pm(j) -= h;
    sx(:, j) = (closed_form(pp, k, inputOn) - closed_form(pm, k, inputOn))' / (2 * h);
  end
end

function x = closed_form(p, k, inputOn)
  u = inputOn * k(1) * k(2) * 1.237809127356943;
  x1 = u * k(4) / k(3);
  a = p(3) * x1 / k(4);
  if a < 1
    s = p(1) * (1 - a) ^ (1 / 0.144543);
  else
    s = 0;
  end
  x = [x1, 1.07 / 1.74 * x1, 1.28 / 0.0787 * x1, s * ones(1, 5)];
end
