function [plugin, args, desc] = fuzz_args(seed)
  % The argument list of fuzz call `seed`: a plug-in name and its inputs, drawn from
  % valid values, empties, NaN/Inf, huge and tiny numbers, wrong shapes and classes,
  % random options and data. The same seed gives the same call in every session.
  % desc says in a few words what was drawn, for the failure report.
  rand('twister', seed);
  plugins = {'Quorvan', 'Quorvan_logp', 'Quorvan_o2', 'Quorvan_logp_o2'};
  ip = pick(1:4);
  plugin = plugins{ip};
  nx = 8 * (1 + 3 * (ip > 2));

  % Each input is of a wrong kind now and then; a clean call draws only valid
  % kinds, so that many calls run to a result that can be checked.
  clean = rand() < 0.4;
  [t, tdesc] = draw_times(clean);
  nt = 0;
  if isa(t, 'double') && isreal(t)
    nt = numel(t);
  end
  p = draw_vector(3, clean);
  k = draw_vector(4, clean);
  [o, odesc] = draw_options(clean);
  nmaxevent = 10;
  if isobject(o) && isscalar(o.nmaxevent) && isnumeric(o.nmaxevent)
    nmaxevent = max(o.nmaxevent, 0);
  end
  plist = draw_plist(clean);
  init = draw_initial(nx, numel(plist) + 3 * isempty(plist), clean);
  [d, ddesc] = draw_data(nt, min(nmaxevent, 100), clean);

  args = {t, p, k, o, plist, [], init};
  if ~ischar(d) || ~strcmp(d, 'omit')
    args{end + 1} = d;
  end
  desc = sprintf('%s, t %s, options %s, data %s', plugin, tdesc, odesc, ddesc);
  if clean
    desc = ['clean: ', desc];
  end
end

function v = pick(list)
  if iscell(list)
    v = list{1 + floor(rand() * numel(list))};
  else
    v = list(1 + floor(rand() * numel(list)));
  end
end

function x = special()
  % one number of the awkward kinds
  x = pick([0, -0, 1, -1, NaN, Inf, -Inf, 1e300, -1e300, 1e-300, 5e-324, 0.5, 1e10, 1e-10, 2^31, -2^31 - 1]);
end

function [t, desc] = draw_times(clean)
  kind = pick([1:12, 14 * ones(1, 4), 13]);
  if clean
    kind = pick([1:7, 14]);
  end
  n = pick(1:12);
  switch kind
    case {1, 2, 3}
      t = [0, sort(10 * rand(1, n))]; desc = 'sorted';
    case 4
      t = [0, sort(10 .^ (6 * rand(1, n) - 3))]; desc = 'log-spread';
    case 5
      t = [0, sort(10 * rand(1, n)), Inf]; desc = 'ending in Inf';
    case 6
      t = [0 0 1 1 2]; desc = 'repeated';
    case 7
      t = zeros(1, n); desc = 'all at the start';
    case 8
      t = [0, pick({5e-324, 1e-300, 1e-320, 1e-16}), 1]; desc = 'tiny step';
    case 9
      t = sort([special(), special(), special()]); desc = 'special values';
    case 10
      t = [-pick([1 5 100]), 0, 1]; desc = 'before the start';
    case 11
      t = [0, pick({1e300, 1e10, 1e20, realmax})]; desc = 'huge';
    case 12
      t = pick({[], zeros(0, 1), [2 1], [0 NaN 1], [0 Inf 1], [Inf Inf]}); desc = 'odd';
    case 13
      t = pick({int32([0 1 2]), logical([0 1]), 'abc', {0, 1}, [0 1; 2 3], single([0 1]), 1 + 1i, struct('t', 1)});
      desc = 'wrong class or shape';
    otherwise
      t = linspace(0, pick([1 10 24 100]), pick([2 5 11])); desc = 'even';
  end
end

function v = draw_vector(n, clean)
  kind = pick([1 1 1 2 3 4 5 5 5 3 4 5 6 7 8 9 10 11 12]);
  if clean
    kind = pick([1 2 3 4 5 9]);
  end
  switch kind
    case {1, 2}
      v = ones(1, n);
    case {3, 4, 5}
      v = exp(randn_like(n));
    case 6
      v = arrayfun(@(~) special(), 1:n);
    case 7
      v = ones(1, n); v(pick(1:n)) = special();
    case 8
      v = ones(1, pick([0 1 2 n + 1 2 * n]));
    case 9
      v = ones(n, 1);
    case 10
      v = pick({[], 'abc', int8(ones(1, n)), {1, 2}, true(1, n), ones(2, n)});
    case 11
      v = pick([1e-300, 1e300, 1e-10, 1e10, 0, -1]) * ones(1, n);
    otherwise
      v = -exp(randn_like(n));
  end
end

function r = randn_like(n)
  % normal numbers from rand alone, so that one generator state drives the call
  u = max(rand(1, n), 1e-12);
  r = sqrt(-2 * log(u)) .* cos(2 * pi * rand(1, n));
end

function [o, desc] = draw_options(clean)
  kind = pick(1:40);
  if kind == 1 && ~clean
    o = pick({[], struct('sensi', 1), 7, 'opts', {1}});
    desc = 'not an options object';
    return;
  end
  o = KirvoOptions();
  % property, pool of values (valid and invalid ones)
  pools = {
    'atol', {1e-16, 1e-8, 1e-12, 1e-4, 0, -1, NaN, Inf, 1e10}
    'rtol', {1e-8, 1e-6, 1e-12, 1e-3, 0, -1, NaN, Inf, 1e10, 1}
    'quad_atol', {1e-12, 1e-6, 0, -1, NaN}
    'quad_rtol', {1e-8, 1e-4, 0, NaN}
    'maxsteps', {10000, 500, 1, 0, -1, 1e5, 0.5, NaN, 1e7, 2^40}
    'maxstepsB', {0, 100, 1, -1, 1e5}
    'lmm', {2, 1, 2, 0, 3, 1.5}
    'iter', {2, 1, 2, 0, 3}
    'interpType', {1, 2, 1, 0, 3}
    'linsol', {9, 1, 2, 5, 6, 7, 8, 3, 4, 0, 10}
    'sensi', {0, 1, 2, 3, -1}
    'ism', {1, 2, 3, 0}
    'sensi_meth', {1, 2, 1, 0, 3}
    'ordering', {0, 1, 2, 3}
    'stldet', {0, 1, 1, 2}
    'newton_preeq', {0, 1, 2, 0.5}
    'newton_maxsteps', {0, 20, 100, 1, -1, 1e6}
    'newton_maxlinsteps', {0, 1, 50, -1}
    'nmaxevent', {10, 0, 1, 3, -1, 1e6}
    'tstart', {0, 0.5, -1, 5, 1e-300, NaN, Inf}
    'pscale', {0, 1, 2, 3, [0 1 2], [2 2 2], ones(2, 2), [], NaN, 0.5}
  };
  % mostly a few valid settings (the first values of each pool), sometimes anything
  wild = ~clean && rand() < 0.15;
  nset = pick(0:6);
  desc = '';
  for i = 1:nset
    r = pick(1:rows(pools));
    pool = pools{r, 2};
    if wild
      v = pool{pick(1:numel(pool))};
    else
      v = pool{pick(1:min(3, numel(pool)))};
    end
    o.(pools{r, 1}) = v;
    desc = [desc, sprintf('%s=%s ', pools{r, 1}, mat2str(v))];
  end
  % the sensitivity settings are what the runs differ in most: draw them often
  if rand() < 0.6
    o.sensi = pick([1 1 2]);
    o.sensi_meth = pick([1 2]);
    desc = [desc, sprintf('sensi=%d sensi_meth=%d', o.sensi, o.sensi_meth)];
  end
  if isempty(desc)
    desc = 'defaults';
  end
end

function plist = draw_plist(clean)
  kind = pick([1:5, 1:5, 6, 7, 8]);
  if clean
    kind = pick(1:5);
  end
  switch kind
    case {1, 2, 3, 4}
      plist = [];
    case 5
      plist = pick({0, [0 2], [2 1 0], [1 1]});
    case 6
      plist = pick({3, -1, [0 5], 1.7, NaN, Inf});
    case 7
      plist = pick({'a', int32(1), {0}});
    otherwise
      plist = zeros(1, 0);
  end
end

function init = draw_initial(nx, np, clean)
  kind = pick([1:8, 1:8, 9, 10]);
  if clean
    kind = pick([1:6, 10]);
  end
  switch kind
    case {1, 2, 3, 4, 5}
      init = [];
    case 6
      init = struct('x0', rand(nx, 1));
    case 7
      x0 = ones(nx, 1); x0(pick(1:nx)) = special();
      init = struct('x0', x0);
    case 8
      init = struct('x0', rand(nx, 1), 'sx0', pick({zeros(nx, np), rand(nx, np), NaN(nx, np)}));
    case 9
      init = pick({struct('x0', rand(1, nx)), struct('x0', rand(nx - 1, 1)), struct('sx0', rand(nx, np + 1)), ...
                   struct('x0', 'abc'), struct('other', 1)});
    otherwise
      init = struct();
  end
end

function [d, desc] = draw_data(nt, nmaxevent, clean)
  kind = pick([1:3, 4, 5:11, 5:11, 12 * ones(1, 6)]);
  if clean
    kind = pick([1:3, 5, 9, 12 * ones(1, 6)]);
  end
  if kind <= 3
    d = 'omit'; desc = 'none';
    return;
  end
  if kind == 4
    d = pick({[], struct('Y', 1), 3, 'data'}); desc = 'not a data object';
    return;
  end
  d = KirvoData();
  d.Y = 0.5 + rand(nt, 1);
  d.Sigma_Y = ones(nt, 1);
  d.Z = zeros(nmaxevent, 0);
  d.Sigma_Z = zeros(nmaxevent, 0);
  desc = 'measured';
  switch kind
    case 5
      d.Y(pick(1:max(nt, 1))) = NaN; desc = 'one missing';
    case 6
      d.Y(pick(1:max(nt, 1))) = special(); desc = 'special measurement';
    case 7
      d.Sigma_Y(pick(1:max(nt, 1))) = special(); desc = 'special sigma';
    case 8
      d.Y = pick({ones(nt, 2), ones(nt + 1, 1), [], 'abc'}); desc = 'wrong shape';
    case 9
      d.conditionPreequilibration = pick({[1 1 1 1], exp(randn_like(4)), [1 1 1], [NaN 1 1 1], 1e-300 * [1 1 1 1]});
      desc = 'pre-equilibration';
    case 10
      d.Z = pick({zeros(3, 0), ones(10, 1), []}); desc = 'odd event data';
    case 11
      d.Y = 1e300 * d.Y; desc = 'huge measurements';
  end
end
