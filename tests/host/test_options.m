function test_options()
  % Every option of the options object reaches the solver or the model: each row sets one
  % option and names what must change in the result (or the error its setter raises).
  % Every value outside an option's range is refused before the run by a message naming the
  % option; every value inside it runs.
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
    'quad_atol', opts('quad_atol', -1),              'atol must be a non-negative number (quad_atol)'
    'quad_rtol', opts('quad_rtol', -1),              'rtol must be a non-negative number (quad_rtol)'
    'quad_atol', opts('quad_atol', Inf, 'sensi', 1, 'sensi_meth', 2), @(s) s.status == 0 && near(s.sllh, adj.sllh, 1e-4 * max(abs(adj.sllh)))
    'maxsteps',  opts('maxsteps', 3),                @(s) s.status < 0 && isnan(s.llh)
    'maxstepsB', opts('maxstepsB', 3, 'sensi', 1, 'sensi_meth', 2), @(s) s.status < 0
    % stability limit detection is for BDF only
    'lmm',       opts('lmm', 1, 'stldet', 0),        @(s) steps(s) ~= steps(base) && near(s.y, base.y, 1e-5)
    'lmm',       opts('lmm', 1),                     @(s) s.status == -99
    'iter',      opts('iter', 1),                    @(s) s.diagnosis.numrhsevals(end) ~= base.diagnosis.numrhsevals(end) && near(s.y, base.y, 1e-5)
    'interpType', opts('interpType', 2, 'sensi', 1, 'sensi_meth', 2), @(s) s.status == 0 && near(s.sllh, adj.sllh, 1e-4 * max(abs(adj.sllh)))
    'linsol',    opts('linsol', 1),                  @(s) s.status == 0 && near(s.y, base.y, 1e-6)
    'sensi',     opts('sensi', 1),                   @(s) isequal(size(s.sllh), [3 1]) && isequal(size(s.sx), [7 8 3])
    'ism',       opts('sensi', 1, 'ism', 2),         @(s) s.status == 0 && near(s.sllh, fwd.sllh, 1e-4 * max(abs(fwd.sllh)))
    'sensi_meth', opts('sensi', 1, 'sensi_meth', 2), @(s) isempty(s.sx) && isequal(size(s.diagnosis.numstepsB), [7 1])
    'ordering',  opts('ordering', 2),                @(s) s.status == 0 && near(s.y, base.y, 1e-6)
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

  % Refused before the run, each by a message that names the option and what it takes.
  refused = {
    opts('sensi', 3),        'Option sensi must be 0 (none), 1 (first order) or 2 (second order), was 3'
    opts('sensi', -1),       'Option sensi must be 0 (none), 1 (first order) or 2 (second order), was -1'
    opts('sensi_meth', 0, 'sensi', 1), 'Option sensi_meth must be 1 (forward) or 2 (adjoint), was 0'
    opts('sensi_meth', 3),   'Option sensi_meth must be 1 (forward) or 2 (adjoint), was 3'
    opts('interpType', 3),   'Option interpType must be 1 (Hermite) or 2 (polynomial), was 3'
    opts('ism', 4),          'Option ism must be 1 (simultaneous), 2 (staggered) or 3 (staggered1), was 4'
    opts('linsol', 10),      'Option linsol must be 1 (dense), 2 (band), 5 (diag), 6 (SPGMR), 7 (SPBCG), 8 (SPTFQMR) or 9 (KLU), was 10'
    opts('linsol', 3),       'Option linsol must be 1 (dense), 2 (band), 5 (diag), 6 (SPGMR), 7 (SPBCG), 8 (SPTFQMR) or 9 (KLU), was 3'
    opts('lmm', 3),          'Option lmm must be 1 (Adams) or 2 (BDF), was 3'
    opts('iter', 3),         'Option iter must be 1 (functional) or 2 (Newton), was 3'
    opts('ordering', 3),     'Option ordering must be 0 (AMD), 1 (COLAMD) or 2 (natural), was 3'
    opts('nmaxevent', -1),   'Option nmaxevent must be a non-negative integer, was -1'
    opts('tstart', NaN),     'Option tstart must be a finite number, was nan'
    opts('tstart', Inf),     'Option tstart must be a finite number, was inf'
    opts('maxsteps', 2.5),   'Invalid non-integer value for integer option maxsteps: 2.5'
    opts('maxstepsB', -1),   'maxsteps must be a non-negative number (maxstepsB)'
    opts('sensi', 0.5),      'Invalid non-integer value for integer option sensi: 0.5'
    opts('pscale', 0.5),     'Invalid non-integer value for integer option pscale: 0.5'
    % tolerances with which the integrator never finishes a step
    opts('rtol', 1e10, 'sensi', 1), 'rtol must be a finite number less than 1'
    opts('rtol', 1e300),     'rtol must be a finite number less than 1'
    opts('rtol', 1),         'rtol must be a finite number less than 1'
    opts('rtol', NaN),       'rtol must be a finite number less than 1'
    opts('atol', Inf),       'atol must be a finite number'
    opts('atol', NaN),       'atol must be a finite number'
    opts('quad_rtol', 1),    'quad_rtol must be a finite number less than 1, or NaN to use rtol'
    % options that are not an object would be ignored
    struct('sensi', 1),      'Input 3 (options, the fourth argument) must be an options object such as KirvoOptions(), or [], not a struct'
    1,                       'Input 3 (options, the fourth argument) must be an options object such as KirvoOptions(), or [], not a double'
    {KirvoOptions()},        'Input 3 (options, the fourth argument) must be an options object such as KirvoOptions(), or [], not a cell'
  };
  for r = 1:size(refused, 1)
    check_error(@() run(refused{r, 1}, data), 'KIRVO:mex:setup', refused{r, 2}, ...
                'refused: %s', refused{r, 2});
  end

  % The gateway is the same in every plug-in: so are its refusals.
  for plugin = {'Quorvan_logp', 'Quorvan_o2', 'Quorvan_logp_o2'}
    for r = find(~cellfun(@isempty, regexp(refused(:, 2), '^(Option sensi |rtol must|atol must|Input 3)', 'once')))'
      check_error(@() one_output(plugin{1}, ref.times, [1 1 1], [1 1 1 1], refused{r, 1}, [], [], [], data), ...
                  'KIRVO:mex:setup', refused{r, 2}, '%s refuses: %s', plugin{1}, refused{r, 2});
    end
  end

  % Every value inside an option's range runs (Adams needs stability limit detection off).
  accepted = {
    'lmm', [1 2], {'stldet', 0}
    'iter', [1 2], {}
    'interpType', [1 2], {'sensi', 1, 'sensi_meth', 2}
    'linsol', [1 2 5 6 7 8 9], {}
    'sensi', [0 1 2], {}
    'ism', [1 2 3], {'sensi', 1}
    'sensi_meth', [1 2], {'sensi', 1}
    'ordering', [0 1 2], {}
    'stldet', [0 1], {}
  };
  for r = 1:size(accepted, 1)
    for value = accepted{r, 2}
      s = run(opts(accepted{r, 1}, value, accepted{r, 3}{:}), data);
      check_true(s.status == 0 && near(s.y, base.y, 1e-5), '%s = %d runs (status %d)', ...
                 accepted{r, 1}, value, s.status);
    end
  end
  d0 = data; d0.Z = zeros(0, 0); d0.Sigma_Z = zeros(0, 0);
  s = run(opts('nmaxevent', 0), d0);
  check_true(s.status == 0 && near(s.y, base.y, 0), 'nmaxevent = 0 runs');

  % An object whose options are all unset gives the defaults' result, also of a class of the
  % user's own with every property [] (pscale included), and so does no options object.
  check_true(isequal(base.y, run(KirvoOptions(), data).y), 'unset options keep the defaults');
  bare = run(KirvoTestBareOptions(), data);
  check_true(bare.status == 0 && isequal(bare.y, base.y) && isequal(bare.llh, base.llh), ...
             'a user class with every option [] runs like KirvoOptions()');
  none = run([], data);
  check_true(none.status == 0 && isequal(none.y, base.y), 'no options object runs like KirvoOptions()');
  check_true(isempty(KirvoOptions().pscale), 'pscale is unset by default like every option');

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

function sol = one_output(plugin, varargin)
  sol = feval(plugin, varargin{:});
end
