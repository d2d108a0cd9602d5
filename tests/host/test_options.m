function test_options()
  % Every option of the options object reaches the solver or the model: each row sets one
  % option and names what must change in the result (or the error its setter raises).
  ref = quorvan_reference();
  t = ref.times;
  warning('off', 'all');
  data = reference_data(ref);
  base = run(KirvoOptions(), data);
  fwd = run(opts('sensi', 1), data);
  adj = run(opts('sensi', 1, 'sensi_meth', 2), data);
  check_true(base.status == 0 && fwd.status == 0 && adj.status == 0, 'reference runs succeed');
  steps = @(s) s.diagnosis.numsteps(end);
  % all within tol; a NaN anywhere fails
  near = @(a, b, tol) isequal(size(a), size(b)) && all(abs(a(:) - b(:)) <= tol);

  rows = {
    'atol',      opts('atol', 1e-3, 'rtol', 1e-3),   @(s) steps(s) < steps(base)
    'rtol',      opts('rtol', 1e-3),                 @(s) steps(s) < steps(base) && near(s.y, base.y, 1e-2)
    'quad_atol', opts('quad_atol', -1),              'atol must be a non-negative number'
    'quad_rtol', opts('quad_rtol', -1),              'rtol must be a non-negative number'
    'maxsteps',  opts('maxsteps', 3),                @(s) s.status < 0 && isnan(s.llh)
    'maxstepsB', opts('maxstepsB', 3, 'sensi', 1, 'sensi_meth', 2), @(s) s.status < 0
    % stability limit detection is for BDF only
    'lmm',       opts('lmm', 1, 'stldet', 0),        @(s) steps(s) ~= steps(base) && near(s.y, base.y, 1e-5)
    'lmm',       opts('lmm', 1),                     @(s) s.status == -99
    'iter',      opts('iter', 1),                    @(s) s.diagnosis.numrhsevals(end) ~= base.diagnosis.numrhsevals(end) && near(s.y, base.y, 1e-5)
    'interpType', opts('interpType', 7, 'sensi', 1, 'sensi_meth', 2), @(s) s.status ~= 0
    'linsol',    opts('linsol', 3),                  @(s) s.status == -99
    'linsol',    opts('linsol', 1),                  @(s) s.status == 0 && near(s.y, base.y, 1e-6)
    'sensi',     opts('sensi', 1),                   @(s) isequal(size(s.sllh), [3 1]) && isequal(size(s.sx), [7 8 3])
    'ism',       opts('sensi', 1, 'ism', 7),         @(s) s.status ~= 0
    'sensi_meth', opts('sensi', 1, 'sensi_meth', 2), @(s) isempty(s.sx) && isequal(size(s.diagnosis.numstepsB), [7 1])
    'ordering',  opts('ordering', 7),                @(s) s.status ~= 0
    'stldet',    opts('stldet', 2),                  'Invalid stldet flag, valid values are 1 or 0'
    'stldet',    opts('stldet', 0),                  @(s) s.status == 0 && near(s.y, base.y, 1e-6)
    'newton_preeq', opts('newton_preeq', -1, 'newton_maxsteps', 5, 'maxsteps', 200), @(s) s.status ~= 0 && isnan(s.x(1, 1))
    'newton_maxsteps', opts('newton_maxsteps', 4),   @(s) isequal(size(s.diagnosis.newton_numlinsteps), [4 2])
    'newton_maxsteps', opts('newton_maxsteps', -1),  'newton_maxsteps must be a non-negative number'
    'newton_maxlinsteps', opts('newton_maxlinsteps', -1), 'newton_maxlinsteps must be a non-negative number'
    'nmaxevent', opts('nmaxevent', 3),               'Failed to read experimental data:\nNumber of time-points in event matrix (10) does not match provided nmaxevent (3)'
    'tstart',    opts('tstart', -1),                 @(s) s.status == 0 && near(s.y(1), ref.y{1}(3), 1e-5)
    'pscale',    opts('pscale', 2, 'sensi', 1),      @(s) s.status == 0 && ~near(s.y, base.y, 1e-3)
  };
  for r = 1:size(rows, 1)
    name = rows{r, 1}; o = rows{r, 2}; expect = rows{r, 3};
    if ischar(expect)
      check_error(@() run(o, data), '', sprintf(expect), 'option %s', name);
    else
      s = run(o, data);
      check_true(expect(s), 'option %s has its effect', name);
    end
  end

  % An object whose options are all unset gives the defaults' result.
  check_true(isequal(base.y, run(KirvoOptions(), data).y), 'unset options keep the defaults');

  % Parameter scales: the same point on another scale gives the same trajectory, and
  % the gradient is converted with the scale's factor.
  p = ref.parameters(2, :);
  lin = run(opts('sensi', 1), data, p);
  for case_ = {{1, log(p), p}, {2, log10(p), p * log(10)}}
    c = case_{1};
    s = run(opts('sensi', 1, 'pscale', c{1}), data, c{2});
    check_close(s.y, lin.y, 1e-8, 'pscale %d: same trajectory', c{1});
    check_close(s.sllh, lin.sllh .* c{3}', 1e-6, 'pscale %d: converted gradient', c{1});
  end
  s = run(opts('sensi', 1, 'pscale', [1 0 2]), data, [log(p(1)) p(2) log10(p(3))]);
  check_close(s.sllh, lin.sllh .* [p(1); 1; p(3) * log(10)], 1e-6, 'pscale list');
  s = run(opts('sensi', 1, 'pscale', [1; 0; 2]), data, [log(p(1)) p(2) log10(p(3))]);
  check_close(s.sllh, lin.sllh .* [p(1); 1; p(3) * log(10)], 1e-6, 'pscale column');
end

function o = opts(varargin)
  o = KirvoOptions();
  for i = 1:2:numel(varargin)
    o.(varargin{i}) = varargin{i + 1};
  end
end

function sol = run(o, data, p)
  if nargin < 3
    p = [1 1 1];
  end
  ref = quorvan_reference();
  sol = Quorvan(ref.times, p, [1 1 1 1], o, [], [], [], data);
end

function d = reference_data(ref)
  d = KirvoData();
  d.Y = ref.y{1} + 0.1 * mod((1:numel(ref.times))', 3);
  d.Sigma_Y = ones(numel(ref.times), 1);
  d.Z = zeros(10, 0);
  d.Sigma_Z = zeros(10, 0);
end
